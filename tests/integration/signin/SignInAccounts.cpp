/*
 * Creates and removes the two sign-in fixtures: a TigerVNC password file written by `vncpasswd
 * -f`, and a local account whose password is set through chpasswd. Both names end in the process
 * id, and each destructor deletes what its constructor made. The account is made only when running
 * as root.
 */
#include "SignInAccounts.h"

#include "support/TestProcess.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

using testsupport::run;
using testsupport::shellQuote;

VNCPasswordFile::VNCPasswordFile(const std::string& password) {
    path_ = "/tmp/quendle-vncpasswd-" + std::to_string(getpid());
    if (run("printf '%s\\n%s\\n' " + shellQuote(password) + " " + shellQuote(password) + " | vncpasswd -f > " +
            shellQuote(path_)).status != 0) {
        throw std::runtime_error("vncpasswd failed");
    }
}

VNCPasswordFile::~VNCPasswordFile() { std::remove(path_.c_str()); }

TemporaryUser::TemporaryUser(const std::string& password) : name_("qvplain" + std::to_string(getpid())) {
    // Without root nothing is made and `usable_` keeps its false default, so callers learn this
    // from `isUsable()` rather than from an exception.
    if (geteuid() != 0) return;
    run("userdel " + name_);  // left over from an interrupted run
    if (run("useradd -M -s /usr/sbin/nologin " + name_).status != 0) return;
    // chpasswd reads one "name:password" line; the account counts as usable only if that succeeds.
    usable_ = run("printf '%s\\n' " + shellQuote(name_ + ":" + password) + " | chpasswd").status == 0;
}

TemporaryUser::~TemporaryUser() {
    if (geteuid() == 0) run("userdel " + name_);
}
