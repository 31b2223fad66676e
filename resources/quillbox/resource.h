// The resource and control numbers of Quillbox.qbx.
#pragma once

// clang-format off

// Module and host
#define IDR_MANAGER                     101
#define IDR_MODULE                      1122
#define IDS_PROGRAM_NAME                100
#define IDS_ASK_REMOVE_SETTINGS         1200
#define IDS_ARCHIVE_TYPE_NAME           1210

// Archive folder

// Commands on entries

// Explorer's menus

// About page

// Settings

// clang-format on
