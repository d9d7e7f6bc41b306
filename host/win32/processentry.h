#pragma once

#include <string>
#include <string_view>
#include <vector>

// Gives the process a console for its diagnostics: the parent's console when it was started
// from one, a new one when it runs under a debugger. Answers whether a new console was made,
// in which case the engine library must reopen its own output streams once it is loaded.
bool attachConsole();

// UTF-8 of UTF-16 text; empty when the text is not valid UTF-16.
[[nodiscard]] std::string utf8FromUtf16(std::wstring_view text);

// The process's command-line arguments without the program path, in UTF-8.
[[nodiscard]] std::vector<std::string> commandLineArguments();
