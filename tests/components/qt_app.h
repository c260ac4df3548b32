// The one application object of the component tests, made on first use.
#pragma once
#include <QApplication>

namespace comptest {

inline QApplication& app() {
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "components_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    return *qApp;
}

}  // namespace comptest
