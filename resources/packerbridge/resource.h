// The resource numbers of PackerBridge.qbp.
#pragma once

// clang-format off

#define IDR_PACKERBRIDGE_MODULE         101
#define IDR_PACKERBRIDGE_PLUGIN         102

// clang-format on
