// Numbers in the text of requests, replies, stored parameters and file
// formats. These are always written with a full stop as the decimal mark,
// whatever the process's locale: the viewer's toolkit sets the C library's
// locale from the environment at start, and the embedded recorder shares the
// process, so printf("%f") and strtod would follow the user's language
// ("1,500000" under de_DE) and a peer would misread or refuse the number.
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace QVLib {

// `value` with `decimals` digits after the full stop, as printf("%.*f") in
// the "C" locale writes it ("1.500000" for 1.5 and 6 decimals; "nan", "inf"
// and "-inf" for those values).
std::string formatFixed(double value, int decimals = 6);

// The number at the start of `text`, read as strtod reads it in the "C"
// locale: leading white space and a "+" sign are skipped, reading stops at the
// first character that cannot continue the number, and text without a number
// gives 0. A comma directly between digits, with no full stop before it, is
// read as the decimal mark: parameters that an earlier version stored under a
// comma locale ("12,500000") keep their value.
double parseLeadingDouble(std::string_view text);

}  // namespace QVLib
