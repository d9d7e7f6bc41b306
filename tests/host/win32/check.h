#pragma once

// A few checks for the tests that run under wine, where QtTest is not at hand. A failed check
// prints what failed, with the table row being checked, and makes the run fail.

#include <windows.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace check {

inline int failures = 0;
inline std::string row; // the table row being checked, if any

inline void report(const std::string &what, const char *file, int line)
{
    ++failures;
    std::printf("FAIL %s%s (%s:%d)\n", row.empty() ? "" : ("[" + row + "] ").c_str(), what.c_str(), file, line);
    std::fflush(stdout);
}

inline std::string text(const RECT &rect)
{
    return "(" + std::to_string(rect.left) + ", " + std::to_string(rect.top) + ", " + std::to_string(rect.right)
        + ", " + std::to_string(rect.bottom) + ")";
}

template<typename T> std::string text(const T &value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

template<typename A, typename B>
bool equal(const A &actual, const B &expected, const char *expression, const char *file, int line)
{
    if (actual == expected)
        return true;
    report(std::string(expression) + ": got " + text(actual) + ", expected " + text(expected), file, line);
    return false;
}

// Names the table row while it lives.
struct Row {
    explicit Row(std::string name) { row = std::move(name); }
    ~Row() { row.clear(); }
};

} // namespace check

inline bool operator==(const RECT &a, const RECT &b)
{
    return EqualRect(&a, &b);
}

#define CHECK(condition) ((condition) ? true : (check::report(#condition, __FILE__, __LINE__), false))
#define CHECK_EQ(actual, expected) check::equal((actual), (expected), #actual, __FILE__, __LINE__)
