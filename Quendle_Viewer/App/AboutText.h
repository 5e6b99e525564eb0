#pragma once

#include <QString>

// The about panel's texts.
namespace AboutText {

QString applicationName();
QString version();
// Paragraphs separated by blank lines: what the application is, then the libraries it is built on
// and where their licences and notices are.
QString credits();
// Where the installed notices are (the application's documentation folder).
QString noticesFolder();

}  // namespace AboutText
