// TestPinvale's resource ids, shared by TestPinvale.rc and the window that
// loads them.
#pragma once

// The program's icon: the first icon group, the one Explorer shows for the file.
#define PINVALE_ICON 1
