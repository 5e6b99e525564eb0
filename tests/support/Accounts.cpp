/*
 * Creates and removes the local accounts and VNC password files that test servers check sign-ins
 * against, by running chpasswd, vncpasswd, useradd and userdel through the test shell helpers. The
 * temporary user and the password file last only as long as their objects, while the SSH test
 * account is created once and kept between runs.
 */
#include "Accounts.h"

#include "TestProcess.h"

#include <cstdio>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

namespace {

bool setPassword(const std::string& name, const std::string& password) {
    // The name:password pair is quoted as one shell word, so a password with spaces or quotes
    // reaches chpasswd unchanged; success is chpasswd's zero exit status.
    return run("printf '%s\\n' " + shellQuote(name + ":" + password) + " | chpasswd").status == 0;
}

}  // namespace

bool writeVNCPasswordFile(const std::string& path, const std::string& password) {
    return run("printf '%s\\n' " + shellQuote(password) + " | vncpasswd -f > " + shellQuote(path)).status == 0;
}

VNCPasswordFile::VNCPasswordFile(const std::string& password) {
    path_ = "/tmp/quendle-vncpasswd-" + std::to_string(getpid());
    if (!writeVNCPasswordFile(path_, password)) throw std::runtime_error("vncpasswd failed");
}

VNCPasswordFile::~VNCPasswordFile() { std::remove(path_.c_str()); }

TemporaryUser::TemporaryUser(const std::string& password) : name_("qvplain" + std::to_string(getpid())) {
    // Without root nothing is created and usable_ stays false, and the destructor removes nothing
    // either.
    if (geteuid() != 0) return;
    run("userdel " + name_);  // left over from an interrupted run
    if (run("useradd -M -s /usr/sbin/nologin " + name_).status != 0) return;
    usable_ = setPassword(name_, password);
}

TemporaryUser::~TemporaryUser() {
    if (geteuid() == 0) run("userdel " + name_);
}

const char* const sshTestUser = "quendle-ssh-test";
const char* const sshTestPassword = "Tunnel-Pass-1";

bool ensureSSHTestUser() {
    const bool exists = ::getpwnam(sshTestUser) != nullptr;
    // An existing account is reused, and its password is set again either way, so it always ends
    // up as sshTestPassword.
    if (!exists && runProgram({"useradd", "-M", "-s", "/bin/sh", sshTestUser}) != 0) return false;
    return setPassword(sshTestUser, sshTestPassword);
}

}  // namespace testsupport
