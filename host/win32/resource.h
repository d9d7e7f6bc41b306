#pragma once

// The application icon: the window class and the shell take it from here.
#define IDI_APP_ICON 101
