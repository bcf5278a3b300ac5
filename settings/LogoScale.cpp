/*
 * Stretches a bitmap to a display's DPI, drawing it through two memory DCs into a new DIB section.
 * ScaledToDpi gives the target size; ScaleBitmapToDpi returns early when that size is unchanged or
 * unusable. The source is deleted only after the stretch succeeds, so a failure costs the caller
 * nothing.
 */
#include "LogoScale.h"

SIZE ScaledToDpi(int cx, int cy, UINT uDpi) {
    const int iDpi = static_cast<int>(uDpi);
    // MulDiv rounds to the nearest pixel: 101 at 120 DPI is 126.25, so 126.
    return SIZE{MulDiv(cx, iDpi, USER_DEFAULT_SCREEN_DPI),
                MulDiv(cy, iDpi, USER_DEFAULT_SCREEN_DPI)};
}

HBITMAP ScaleBitmapToDpi(HBITMAP hBitmap, UINT uDpi) {
    BITMAP bm;
    if (GetObjectA(hBitmap, sizeof(bm), &bm) == 0) {
        return nullptr;
    }
    const SIZE size = ScaledToDpi(bm.bmWidth, bm.bmHeight, uDpi);
    if (size.cx == bm.bmWidth && size.cy == bm.bmHeight) {
        return hBitmap;
    }
    // MulDiv returns -1 on overflow, and a DPI of 0 gives 0.
    if (size.cx <= 0 || size.cy <= 0) {
        return nullptr;
    }

    // 24 bits: a picture with no alpha channel, which the static control
    // shows as given instead of keeping a copy of its own.
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    HDC hScreen = GetDC(nullptr);
    HDC hSource = CreateCompatibleDC(hScreen);
    HDC hTarget = CreateCompatibleDC(hScreen);
    void* pBits = nullptr;
    HBITMAP hScaled = CreateDIBSection(hScreen, &info, DIB_RGB_COLORS, &pBits, nullptr, 0);
    bool bDrawn = false;
    if (hScaled != nullptr && hSource != nullptr && hTarget != nullptr) {
        HGDIOBJ hOldSource = SelectObject(hSource, hBitmap);
        HGDIOBJ hOldTarget = SelectObject(hTarget, hScaled);
        // Averages the pixels it merges, where the default mode drops rows.
        SetStretchBltMode(hTarget, HALFTONE);
        // Setting HALFTONE requires the brush origin to be set again afterwards, or brushes may
        // misalign.
        SetBrushOrgEx(hTarget, 0, 0, nullptr);
        bDrawn = StretchBlt(hTarget, 0, 0, size.cx, size.cy, hSource, 0, 0, bm.bmWidth, bm.bmHeight,
                            SRCCOPY) != FALSE;
        GdiFlush();
        // A bitmap still selected into a DC cannot be deleted, so both come out before
        // DeleteObject runs below.
        SelectObject(hTarget, hOldTarget);
        SelectObject(hSource, hOldSource);
    }
    if (hTarget != nullptr) {
        DeleteDC(hTarget);
    }
    if (hSource != nullptr) {
        DeleteDC(hSource);
    }
    ReleaseDC(nullptr, hScreen);
    if (!bDrawn) {
        if (hScaled != nullptr) {
            DeleteObject(hScaled);
        }
        return nullptr;
    }
    DeleteObject(hBitmap);
    return hScaled;
}
