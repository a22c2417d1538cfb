#pragma once
// Every online test process: a Qt core application, a temporary user profile,
// an in-process relay, both libraries started, and the rule checks recorded
// instead of aborting.

#include <QString>

class QCoreApplication;

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace online {

// A fresh camera UID (20 upper-case letters and digits).
std::string nextUid();

// Rule violations reported since the last call.
std::vector<std::string> takeViolations();

// The temporary profile's folder.
QString profileDir();

// The in-process relay, "127.0.0.1:PORT".
std::string relayAddress();

// Makes the process's application object in place of a QCoreApplication;
// tests of screens set one that makes a QApplication, before main runs the
// environment.
typedef QCoreApplication *(*ApplicationFactory)(int &argc, char **argv);
void setApplicationFactory(ApplicationFactory factory);

} // namespace online
