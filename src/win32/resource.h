// Resource and command identifiers of the Windows desktop program (shared by the resource script).
#pragma once

#define IDR_MENU 100
#define IDR_ACCELERATORS 101
#define IDI_PROGRAM 102

#define ID_FILE_OPEN 1001
#define ID_FILE_CLOSE 1002
#define ID_FILE_EXIT 1003
#define ID_SEARCH_ITEM 1011
#define ID_SEARCH_NEXT 1012
#define ID_SEARCH_ALL 1013
#define ID_VIEW_LIST 1021
#define ID_VIEW_TABLE 1022
#define ID_VIEW_PREVIEW_PANE 1023
#define ID_DIRECTORY_EXTRACT 1031
#define ID_ITEM_OPEN 1041
#define ID_ITEM_EXTRACT_SELECTED 1042
#define ID_ITEM_EXTRACT_ALL 1043
#define ID_ITEM_REPLACE 1044
#define ID_ABOUT_AUTHOR 1051

#define IDD_INPUT 200
#define IDC_INPUT_PROMPT 201
#define IDC_INPUT_TEXT 202
#define IDD_SEARCH_RESULTS 210
#define IDC_RESULTS_SUMMARY 211
#define IDC_RESULTS_LIST 212

// Positions of the menu-bar menus that are also the context menus.
#define MENU_POSITION_DIRECTORY 3
#define MENU_POSITION_ITEM 4
