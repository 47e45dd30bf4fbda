#pragma once

// Identifiers shared by Unit1.rc and the window's code. Kept to plain
// #defines: the resource compiler reads this file too.
#define IDD_FORM1 100
#define IDI_MAIN 101

#define IDC_BUTTON1 1001
#define IDC_BUTTON2 1002
#define IDC_BUTTON3 1003
#define IDC_PROGRESSBAR1 1004
#define IDC_PROGRESSBAR2 1005
#define IDC_LABEL1 1006
#define IDC_LABEL2 1007
#define IDC_LABEL3 1008
#define IDC_STATUSBAR1 1009
#define IDC_LISTVIEW1 1010
