// The program's entry point belongs to the framework.
#include "afxwin.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR pszCmdLine, int nCmdShow) {
    return AfxWinMain(hInstance, hPrevInstance, pszCmdLine, nCmdShow);
}
