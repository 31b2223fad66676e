// The resource numbers of PackerBridge.qbp.
#pragma once

// clang-format off

#define IDR_PACKERBRIDGE_MODULE         101
#define IDR_PACKERBRIDGE_PLUGIN         102

// The about page and the settings page of a format: dialog, HTML page and title.
#define IDD_ABOUT_PAGE                  110
#define IDS_ABOUT_TITLE                 110
#define IDD_FORMAT_PAGE                 111
#define IDS_FORMAT_TITLE                111

// clang-format on
