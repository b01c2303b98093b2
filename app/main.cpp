/*
 * Creates the Qt core application object and exits at once with status zero.
 */
#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    return 0;
}
