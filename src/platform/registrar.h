// Runs registry scripts (.rgs), which say in one text both what to write and what to remove:
//
//   HKCR {
//       NoRemove CLSID {
//           ForceRemove {...} = s 'Name' { val AppID = s '%APPID%' }
//       }
//   }
//
// NoRemove keys outlive unregistration. ForceRemove keys are deleted whole, also before they are
// written. Other keys go unless someone else has added subkeys. Values are `s` (text) or `d`
// (DWORD); %NAME% is replaced, %% is a percent sign, and '' an apostrophe.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quillbox {

using ScriptVariables = std::map<std::wstring, std::wstring, std::less<>>;

// Both read the whole script before they change anything, and throw at the first failure.
void RegisterScript(std::wstring_view script, const ScriptVariables& variables);
void UnregisterScript(std::wstring_view script, const ScriptVariables& variables);

}  // namespace quillbox
