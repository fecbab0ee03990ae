// Reading the loosely typed fields school systems send.
#include "quillmere/sources/fields.h"

#include <gtest/gtest.h>

namespace quillmere::sources {
namespace {

// read_id takes integers of every JSON kind, including unsigned ones beyond 2^63, doubles that are
// whole, and trimmed non-empty text. A true fraction, empty text, null, a flag, a list or an
// object give nullopt.
TEST(Fields, IdsAsNumbersOrText) {
  struct Case {
    const char* name;
    Json value;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"a small number", Json(42), "42"},
      {"beyond 2^31", Json(4294967297LL), "4294967297"},
      {"beyond 2^63 (unsigned)", Json::parse("18446744073709551615"), "18446744073709551615"},
      {"a number written whole with a point", Json(110000000.0), "110000000"},
      {"text", Json("110000000000123"), "110000000000123"},
      {"text with blanks", Json(" 7 "), "7"},
      {"a negative number", Json(-3), "-3"},
      {"a true fraction", Json(1.5), std::nullopt},
      {"empty text", Json(""), std::nullopt},
      {"null", Json(nullptr), std::nullopt},
      {"a flag", Json(true), std::nullopt},
      {"a list", Json::array({1}), std::nullopt},
      {"an object", Json{{"id", 1}}, std::nullopt},
  };
  // Every case goes through both readers, so that id_text agrees with read_id and gives "" where
  // read_id gives nullopt.
  for (const auto& c : cases) {
    EXPECT_EQ(read_id(c.value), c.want) << c.name;
    EXPECT_EQ(id_text(Json{{"id", c.value}}, "id"), c.want.value_or("")) << c.name;
  }
  // A missing key and a row that is not an object both give empty text, not a throw.
  EXPECT_EQ(id_text(Json::object(), "id"), "");
  EXPECT_EQ(id_text(Json::array(), "id"), "");
}

// Text must be a decimal number once its blanks are trimmed, with an optional sign, exponent or
// leading point. nan, inf, hex and "1e999", which overflows a double, are refused, as is trailing
// text such as "10 points".
TEST(Fields, NumbersAsNumbersOrText) {
  struct Case {
    const char* name;
    Json value;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"a whole number", Json(100), 100.0},
      {"a fraction", Json(9.5), 9.5},
      {"whole text", Json("100"), 100.0},
      {"text with trailing zeros", Json("40.000000000"), 40.0},
      {"text with blanks", Json(" 12.5 "), 12.5},
      {"negative text", Json("-2"), -2.0},
      {"an exponent", Json("1e2"), 100.0},
      {"a leading point", Json(".5"), 0.5},
      {"words", Json("ten"), std::nullopt},
      {"a number and words", Json("10 points"), std::nullopt},
      {"nan", Json("nan"), std::nullopt},
      {"infinity", Json("inf"), std::nullopt},
      {"hex", Json("0x10"), std::nullopt},
      {"too large for a double", Json("1e999"), std::nullopt},
      {"empty text", Json(""), std::nullopt},
      {"a lone point", Json("."), std::nullopt},
      {"null", Json(nullptr), std::nullopt},
      {"a flag", Json(false), std::nullopt},
  };
  // The three readers must agree, and number_or_null puts JSON null where the others give nullopt.
  for (const auto& c : cases) {
    EXPECT_EQ(read_number(c.value), c.want) << c.name;
    Json row{{"points", c.value}};
    EXPECT_EQ(number_of(row, "points"), c.want) << c.name;
    EXPECT_EQ(number_or_null(row, "points"), c.want ? Json(*c.want) : Json(nullptr)) << c.name;
  }
  // An integer in the row stays an integer: it dumps as "10", not "10.0".
  EXPECT_EQ(number_or_null(Json{{"points", 10}}, "points").dump(), "10") << "a whole number stays whole";
  // whole_of reads text, drops a fraction (2.9 gives 2), and refuses 1e30 as beyond the integer
  // range.
  EXPECT_EQ(whole_of(Json{{"drop", "2"}}, "drop"), 2);
  EXPECT_EQ(whole_of(Json{{"drop", 2.9}}, "drop"), 2);
  EXPECT_EQ(whole_of(Json{{"drop", "1e30"}}, "drop"), std::nullopt);
}

// Absent, null and an empty object all read as an empty list. Text, a number or an object with
// members throw FieldError rather than being coerced.
TEST(Fields, ListsThatComeAsObjectsOrNotAtAll) {
  struct Case {
    const char* name;
    Json row;
    std::optional<size_t> size;  // nullopt: the row has the wrong type
  };
  const Case cases[] = {
      {"a list", Json{{"items", Json::array({1, 2})}}, 2},
      {"an empty list", Json{{"items", Json::array()}}, 0},
      {"an empty object for an empty list", Json{{"items", Json::object()}}, 0},
      {"absent", Json::object(), 0},
      {"null", Json{{"items", nullptr}}, 0},
      {"text", Json{{"items", "a,b"}}, std::nullopt},
      {"a number", Json{{"items", 3}}, std::nullopt},
      {"an object with members", Json{{"items", Json{{"a", 1}}}}, std::nullopt},
  };
  // A case with no size is one that must throw.
  for (const auto& c : cases) {
    if (c.size) {
      EXPECT_EQ(list_at(c.row, "items").size(), *c.size) << c.name;
    } else {
      EXPECT_THROW(list_at(c.row, "items"), FieldError) << c.name;
    }
  }
}

// read_rows hands each row to the callback. A problem belonging to that row skips it and adds a
// note carrying the label, the 1-based row number and the reason; the count of skipped rows is
// returned. Row 2 passes because "2" is a usable id and {} counts as an empty list.
TEST(Fields, AWrongTypeSkipsItsRowWithANote) {
  const std::vector<Json> rows = {
      Json{{"id", 1}, {"tags", Json::array({"a"})}},
      Json{{"id", "2"}, {"tags", Json::object()}},
      Json{{"id", 3}, {"tags", "a"}},                   // a list as text
      Json("not a row"),                                 // not an object
      Json{{"id", nullptr}},                             // no usable id
      Json{{"id", 6}, {"title", 6}},                     // read as text by get<>, a JSON type error
      Json{{"id", Json::parse("9007199254740993")}},  // beyond 2^53
  };
  std::vector<std::string> ids, notes;
  size_t skipped = read_rows(rows, "Assignments of Biology", [&](const std::string& n) { notes.push_back(n); },
                             [&](const Json& row) {
                               // Row 7 keeps all digits of 9007199254740993, which a double could
                               // not hold exactly above 2^53.
                               std::string id = required_id(row, "id");
                               list_at(row, "tags");
                               // get<std::string> on the number 6 throws a JSON type error, which
                               // read_rows counts as the row's fault.
                               if (row.contains("title")) (void)row["title"].get<std::string>();
                               ids.push_back(id);
                             });
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "9007199254740993"}));
  EXPECT_EQ(skipped, 4u);
  EXPECT_EQ(notes, (std::vector<std::string>{"Assignments of Biology: skipped row 3 (tags is not a list)",
                                             "Assignments of Biology: skipped row 4 (not an object)",
                                             "Assignments of Biology: skipped row 5 (no usable id)",
                                             "Assignments of Biology: skipped row 6 (a field of the wrong type)"}));

  // Anything else is not a row's fault and ends the read.
  EXPECT_THROW(read_rows(rows, "x", {}, [](const Json&) { throw std::runtime_error("network"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace quillmere::sources
