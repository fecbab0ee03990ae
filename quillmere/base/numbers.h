#pragma once
// Every number shown to the student is rounded here: to the nearest value at
// `decimals` places, judged on the exact stored binary value, exact ties to
// even (so 2.675 -> 2.67 because it is stored as 2.67499..., and 0.125 -> 0.12).
namespace quillmere::base {

double round_half_even(double value, int decimals);

}  // namespace quillmere::base
