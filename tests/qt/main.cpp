// The Qt tests share one QApplication, offscreen unless the caller chose a platform, with
// Qt's own translation installed as the program installs it.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/qt/qt_translations.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#ifdef VARNEL_ASSETS_DIR
    setenv("VARNEL_ASSETS_DIR", VARNEL_ASSETS_DIR, 0);
#endif
    // Qt's own words as on a machine without a language of its own: in Chinese.
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANGUAGE");
    QApplication app(argc, argv);
    varnel::qt::installQtTranslations();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
