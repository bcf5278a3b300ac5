// A name for screen readers where the template gives none: a trackbar takes
// its name from the static text before it, and this window's slider label
// comes after the slider.
#pragma once

#include <windows.h>
#include <objbase.h>

// Creates the annotation service: COM's CoCreateInstance. Only tests replace
// it, to stand in for the service and see what it is given.
extern decltype(&::CoCreateInstance) g_pfnCreateAnnotationService;

// Gives hControl the accessible name pszName through Dynamic Annotation.
// The service's answer (E_NOTIMPL under Wine); nothing depends on it.
HRESULT SetAccessibleName(HWND hControl, LPCWSTR pszName);
