// The archive of a folder that no plug-in opens: every call fails, so callers need no null test.
#pragma once

#include "interfaces/contract.h"
#include "platform/com_ptr.h"

namespace quillbox {

ComPtr<IArchive> GetNullArchive();

}  // namespace quillbox
