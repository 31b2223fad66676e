// Named settings in the registry. A name's first dot separates the key from the value.
#pragma once

#include <optional>
#include <string>

#include "platform/variant.h"

namespace quillbox {

// Nothing when the setting is absent or unreadable; throws E_FAIL for a type that has no VARIANT.
std::optional<Variant> ReadConfiguration(const std::wstring& name);

// An empty or null value deletes the setting. Returns S_OK, or ERROR_FILE_NOT_FOUND (a success
// code) when there was nothing to delete; failures throw.
HRESULT WriteConfiguration(const std::wstring& name, const VARIANT& value);

}  // namespace quillbox
