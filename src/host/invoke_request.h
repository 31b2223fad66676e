// The request file, which carries one modifying operation to the helper process.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillbox {

// In file order.
struct InvokeRequest {
    std::wstring archivePath;
    LONG operation = 0;
    std::wstring inFolder;
    std::wstring outFolder;
    std::wstring currentName;
    std::wstring newName;
    std::wstring destPath;
    LONG flags = 0;
    std::vector<std::wstring> files;

    // An empty list means "everything", so neither ever shortens it: they throw E_FAIL instead.
    std::string Serialize() const;
    static InvokeRequest Parse(std::string_view bytes);
};

// The answer replaces the request in the same file: the operation's result, and after a failure
// what the plug-in said of it on its thread (its error information), so that the caller's thread
// can say the same. A success or a failure that said nothing is the result alone, 4 bytes.
struct InvokeAnswer {
    HRESULT result = E_FAIL;
    std::wstring source;
    std::wstring description;
};

// The most units of a source and of a description that an answer carries. A longer description
// keeps the whole lines (each a name, as plug-ins write them) that fit, and ends in "…".
inline constexpr size_t kMostSourceUnits = 1024;
inline constexpr size_t kMostDescriptionUnits = 65536;
// No answer is larger; the file of a request that found no answer may be.
inline constexpr size_t kMostAnswerSize =
    3 * sizeof(int32_t) + (kMostSourceUnits + kMostDescriptionUnits) * sizeof(wchar_t);

std::string SerializeAnswer(const InvokeAnswer& answer);
// Anything but an answer, with a count that the bytes do not hold too, parses as E_FAIL alone.
InvokeAnswer ParseAnswer(std::string_view bytes);

}  // namespace quillbox
