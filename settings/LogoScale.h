// The tier logos are drawn for 96 DPI; on a display of another scale they
// are shown at that scale, as the rest of the window is.
#pragma once

#include <windows.h>

// The size of a picture of cx by cy pixels at 96 DPI, at uDpi.
SIZE ScaledToDpi(int cx, int cy, UINT uDpi);

// hBitmap at uDpi: hBitmap itself when that is its size already, otherwise
// a new 24-bit bitmap in its place (hBitmap is then deleted). NULL when the
// new one cannot be made; hBitmap is left as it was.
HBITMAP ScaleBitmapToDpi(HBITMAP hBitmap, UINT uDpi);
