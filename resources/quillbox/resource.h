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
#define IDR_COMPRESSED_FOLDER           102
#define IDS_INFO_TIP                    1070
#define IDS_COLUMN_NAME                 1080
#define IDS_COLUMN_COMPRESSED_SIZE      1081
#define IDS_COLUMN_TYPE                 1082
#define IDS_COLUMN_DATE                 1083
#define IDS_COLUMN_ORIGINAL_SIZE        1084
#define IDS_COLUMN_METHOD               1085
#define IDS_COLUMN_ATTRIBUTES           1086
#define IDS_COLUMN_CRC                  1087
#define IDS_COLUMN_RATIO                1088

// Commands on entries

// Explorer's menus
#define IDR_SHELL_CONTEXT_MENU          103
#define IDC_CREATE_FOLDER_MODE          273
#define IDS_MENU_COMPRESS               1120
#define IDS_HELP_COMPRESS               1121
#define IDS_MENU_COMPRESS_HERE          1123
#define IDS_MENU_COMPRESS_AS            1124
#define IDS_HELP_COMPRESS_AS            1125
#define IDS_MENU_CONVERT                1126
#define IDS_MENU_CONVERT_AS             1127
#define IDS_HELP_CONVERT_AS             1128
#define IDS_MENU_COPY                   1129
#define IDS_MENU_COPY_AS                1130
#define IDS_HELP_COPY_AS                1131
#define IDS_SAVE_FILE_TYPE              1132
#define IDS_SAVE_TITLE                  1133
#define IDS_CANNOT_SAVE_THERE           1134
#define IDS_MENU_DECOMPRESS             1135
#define IDS_HELP_DECOMPRESS             1136
#define IDS_MENU_DECOMPRESS_HERE        1137
#define IDS_HELP_DECOMPRESS_HERE        1138
#define IDS_CREATE_FOLDER_LABEL         1139
#define IDS_CREATE_FOLDER_ARCHIVE_NAME  1140
#define IDS_CREATE_FOLDER_AS_NEEDED     1141
#define IDS_CREATE_FOLDER_NEVER         1142
#define IDS_CHOOSE_DESTINATION          1143
#define IDS_MENU_VALIDATE               1144
#define IDS_HELP_VALIDATE               1145
#define IDS_ARCHIVES_VALID              1146
#define IDS_ARCHIVES_INVALID            1147
#define IDS_MENU_MAKE_SFX               1148
#define IDS_HELP_MAKE_SFX               1149
#define IDS_MENU_COMPRESS_ORDINARY      1150
#define IDS_HELP_COMPRESS_ORDINARY      1151
#define IDS_MENU_DECOMPRESS_ORDINARY    1152
#define IDS_HELP_DECOMPRESS_ORDINARY    1153
#define IDS_MENU_SETTING                1154
#define IDS_HELP_SETTING                1155
#define IDS_ASK_REPLACE_ARCHIVE         1156
#define IDS_ARCHIVES_UNCHECKED          1157
#define IDS_COMPRESS_FAILED             1158
#define IDS_DECOMPRESS_FAILED           1159
#define IDS_CONVERT_FAILED              1160

// About page
#define IDD_ABOUT_PAGE                  111
#define IDS_ABOUT_TITLE                 111

// Settings
#define IDD_SETTINGS                    110
#define IDI_SETTINGS                    128
#define IDC_SETTINGS_APPLY              12321
#define IDC_SETTINGS_LINE               2013
#define IDC_SETTINGS_TREE               2011
#define IDC_SETTINGS_PAGE_AREA          2012
#define IDS_SETTINGS_CAPTION            1222
#define IDS_SETTINGS_NOT_SAVED          1223
#define IDD_ASSOCIATION_PAGE            112
#define IDS_ASSOCIATION_TITLE           112
#define IDS_FOREIGN_FILE_TYPE           1224
#define IDS_ICON_DIALOG_OFF             1225
#define IDD_MENU_ITEM_PAGE              113
#define IDD_MENU_GLOBAL_PAGE            114
#define IDS_CONTEXT_MENU                1220
#define IDS_DRAG_DROP_MENU              1221
// Followed by the other targets in MenuTarget's order.
#define IDS_TARGET_FIRST                1300
// MenuModifier::Any has no name; the others follow it.
#define IDS_MODIFIER_FIRST              1304
#define IDC_GLOBAL_SEPARATOR_LINE       2100
#define IDC_GLOBAL_SEPARATOR_FIRST      2101
#define IDC_GLOBAL_SEPARATOR_LAST       2102
#define IDC_GLOBAL_OPEN_LINE            2103
#define IDC_GLOBAL_COMPRESS_FORMAT      2104
#define IDC_GLOBAL_CONVERT_FORMAT       2105
#define IDC_GLOBAL_COPY_FORMAT          2106
#define IDC_GLOBAL_FORMAT_LINE          2107
#define IDC_GLOBAL_OPEN_DECOMPRESSED_FOLDER 2108
#define IDC_GLOBAL_OPEN_CONVERTED_FOLDER 2109
#define IDC_GLOBAL_OPEN_CONVERTED_ARCHIVE 2110
#define IDC_GLOBAL_OPEN_COMPRESSED_ARCHIVE 2111
#define IDC_GLOBAL_OPEN_CONVERTED_FILE  2112
#define IDC_GLOBAL_OPEN_DECOMPRESSED_FILE 2113
#define IDC_GLOBAL_CONVERTED_NAMES      2114
#define IDC_GLOBAL_DECOMPRESSED_NAMES   2115
#define IDC_GLOBAL_LOCATION_LINE        2116
#define IDC_GLOBAL_COMPRESS_FOLDER      2117
#define IDC_GLOBAL_COMPRESS_BROWSE      2118
#define IDC_GLOBAL_ORDINARY_FORMAT      2119
#define IDC_GLOBAL_DECOMPRESS_FOLDER    2120
#define IDC_GLOBAL_DECOMPRESS_BROWSE    2121

// clang-format on
