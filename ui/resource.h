// Resource and control identifiers of the settings window.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// Dialogs
#define IDD_SETTINGS 102

// Bitmaps: the tier logos
#define IDB_LOGO_SOUND_ROOM 129
#define IDB_LOGO_HOME_THEATER 131

// Icons
#define IDI_MAIN_ICON 136

// Controls of IDD_SETTINGS (IDOK, 1, is the system's)
#define IDC_LOGO 1000
#define IDC_SPATIAL 1001
#define IDC_NATURAL_BASS 1002
#define IDC_BASS_BOOST 1004
#define IDC_BASS_BOOST_LABEL 1005
#define IDC_BASS_BOOST_VALUE 1006
#define IDC_LICENSE_NOTE 1007
