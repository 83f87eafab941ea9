#pragma once
// For fuzz targets that run Qt widgets (one translation unit per target
// includes this). Caches that live as long as the process and are never
// freed by design: Qt 5.15's offscreen platform keeps its screen, and
// fontconfig keeps what it has read about the fonts. libFuzzer's leak check
// after an input would otherwise report them.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:libfontconfig.so\n";
}
