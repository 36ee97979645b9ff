// The one shape of what a floor asks through a holder instead of by name: a role
// that a higher floor plays and the roof hands in at start-up
// (shell/floor_wiring.cpp), or a test seam that holds the program's own until a
// test puts its own in place for a while (RoleInUse). The holder is made at
// compile time (constexpr), so it is ready before any static initializer runs.
// A role is a class of virtual methods, so the compiler sees every one filled
// and what is left to check is only that one was handed in.
#pragma once

#include <stdio.h>
#include <stdlib.h>

template <class T>
class Role {
public:
    // what names the role in the message that stops the program ("the
    // receipt's tender"); own, when given, is the program's own, in use while
    // nothing else is handed in.
    constexpr explicit Role(const char* what, T& (*own)() = nullptr) : what_(what), own_(own) {}
    Role(const Role&) = delete;
    Role& operator=(const Role&) = delete;

    // Takes the role for the life of the process, or until the next one. Null
    // gives the program's own back; for a role without one it is a fault of the
    // wiring, which stops the program here rather than on the role's own path.
    void HandIn(T* role) {
        if (!role && !own_) Stop("was handed in empty");
        held_ = role;
    }
    // The role in use; without one the program stops with a message.
    T& operator()() const {
        if (held_) return *held_;
        if (!own_) Stop("was never handed in");
        return own_();
    }
    // The check of the wiring: true when the role can be asked.
    bool HandedIn() const { return held_ || own_; }
    // What was handed in (null: the program's own or nothing).
    T* Held() const { return held_; }

private:
    [[noreturn]] void Stop(const char* why) const {
        fprintf(stderr, "cashapp: %s %s\n", what_, why);
        abort();
    }

    const char* what_;
    T& (*own_)();
    T* held_ = nullptr;
};

// A test's own in place of the role's for the life of this object; what was in
// use before comes back at its end.
template <class T>
class RoleInUse {
public:
    RoleInUse(Role<T>& role, T& own) : role_(role), before_(role.Held()) { role.HandIn(&own); }
    ~RoleInUse() { role_.HandIn(before_); }
    RoleInUse(const RoleInUse&) = delete;
    RoleInUse& operator=(const RoleInUse&) = delete;

private:
    Role<T>& role_;
    T* before_;
};
