// What a full uninstall removes beyond the COM registration.
#pragma once

namespace quillbox {

// Also moves the archiver definitions to the recycle bin. Throws when an archive format stays
// associated, before any setting is deleted.
void RemoveAssociationsAndSettings();

}  // namespace quillbox
