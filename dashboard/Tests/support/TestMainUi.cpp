// The main of every widget test suite: an isolated home, a widget application
// on the offscreen platform in the app's appearance, then every registered test class.
#include "TestRegistry.h"
#include "TestSupport.h"

#include "kit/ApplicationTheme.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    VarnoTest::TempHome home;
    QApplication app(argc, argv);
    // Windows under test look as the app shows them.
    ApplicationTheme::install();
    return VarnoTest::runRegisteredTests(argc, argv);
}
