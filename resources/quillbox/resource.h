// The resource and control numbers of Quillbox.qbx.
#pragma once

// clang-format off

// Module and host
#define IDR_MANAGER                     101
// Only resources of one type need different numbers, so a string and a dialog could share one,
// though no two names here do. The numbers 101, 102 and 103 are spread over three sections, so
// search the whole file before taking a new one.
#define IDR_MODULE                      1122
// 1122 lies inside the run of Explorer's menu texts, which leave it out and go from 1121 to 1123.
#define IDS_PROGRAM_NAME                100
#define IDS_ASK_REMOVE_SETTINGS         1200
#define IDS_ARCHIVE_TYPE_NAME           1210

// Archive folder
#define IDR_COMPRESSED_FOLDER           102
#define IDS_INFO_TIP                    1070
// The nine titles run without a gap from 1080 to 1088, so the compressed size, second in the run,
// is 1080 + 1. A title put in the middle would shift those after it.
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
#define IDS_VERB_OPEN                   1020
#define IDS_VERB_OPEN_NEW               1021
#define IDS_VERB_RUN_AS                 1022
#define IDS_VERB_FIND                   1023
#define IDS_VERB_EXPLORE                1024
#define IDS_VERB_PRINT                  1025
#define IDS_VERB_OPEN_AS                1026
// From here each menu text is followed by its help text at the next number, as 1027 and 1028, up
// to 1037 and 1038.
#define IDS_MENU_ENTRY_DECOMPRESS       1027
#define IDS_HELP_ENTRY_DECOMPRESS       1028
#define IDS_MENU_ENTRY_COPY             1029
#define IDS_HELP_ENTRY_COPY             1030
#define IDS_MENU_ENTRY_CUT              1031
#define IDS_HELP_ENTRY_CUT              1032
#define IDS_MENU_ENTRY_DELETE           1033
#define IDS_HELP_ENTRY_DELETE           1034
#define IDS_MENU_ENTRY_RENAME           1035
#define IDS_HELP_ENTRY_RENAME           1036
#define IDS_MENU_ENTRY_PROPERTIES       1037
#define IDS_HELP_ENTRY_PROPERTIES       1038
#define IDS_CHOOSE_ENTRY_DESTINATION    1039
#define IDS_PROPERTIES_TITLE            1040
#define IDS_ASK_REMOVE_MOVED            1041
#define IDS_REMOVE_MOVED_FAILED         1042
#define IDS_PAGE_GENERAL                1050
#define IDS_SEVERAL_TYPES               1051
#define IDS_SIZE_KB                     1052
#define IDS_SIZE_BYTES                  1053
#define IDS_DATE_FORMAT                 1054
#define IDD_ITEM_PROPERTIES             120
// Control numbers need to be unique only within their dialog. Starting at 2000 keeps them clear of
// the small numbers that Windows gives to standard buttons, such as IDOK (1) and IDCANCEL (2).
#define IDC_ITEM_ICON                   2000
#define IDC_ITEM_NAME                   2001
#define IDC_ITEM_TYPE                   2002
#define IDC_ITEM_LOCATION               2003
#define IDC_ITEM_COMPRESSED_SIZE        2004
#define IDC_ITEM_ORIGINAL_SIZE          2005
#define IDC_ITEM_RATIO                  2006
#define IDC_ITEM_DATE                   2007
#define IDC_ITEM_READ_ONLY              2008
#define IDC_ITEM_HIDDEN                 2009
#define IDC_ITEM_METHOD                 2010

// Explorer's menus
#define IDR_SHELL_CONTEXT_MENU          103
#define IDC_CREATE_FOLDER_MODE          273
#define IDS_MENU_COMPRESS               1120
#define IDS_HELP_COMPRESS               1121
// The pairing of menu and help text has exceptions in this section: 1123, 1126 and 1129 have no
// help text, so a help number cannot be had by adding one to any menu number.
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
// The label comes first, then the three choices at 1140 to 1142.
#define IDS_CREATE_FOLDER_LABEL         1139
#define IDS_CREATE_FOLDER_ARCHIVE_NAME  1140
#define IDS_CREATE_FOLDER_AS_NEEDED     1141
#define IDS_CREATE_FOLDER_NEVER         1142
#define IDS_CHOOSE_DESTINATION          1143
#define IDS_MENU_VALIDATE               1144
#define IDS_HELP_VALIDATE               1145
// The third outcome of a check, IDS_ARCHIVES_UNCHECKED, stands apart from these two at 1157.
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

// Settings

// clang-format on
