#pragma once

namespace quillmere::launcher {
// The whole start-up sequence; returns the process exit code.
int main(int argc, char** argv);
}
