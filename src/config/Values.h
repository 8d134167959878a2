#pragma once

#include "base/Object.h"
#include "base/String.h"

// The two value classes of configuration items besides String. Each holds a
// single value that is replaced in place, so that a reference to the object
// held elsewhere sees the new value.
class Boolean : public Object {
public:
    explicit Boolean(bool v = false) : value(v) {}
    bool instanceOf(const char* className) const override;
    String toString() const override;

    bool value;
};

class Integer : public Object {
public:
    explicit Integer(int v = 0) : value(v) {}
    bool instanceOf(const char* className) const override;
    String toString() const override;

    int value;
};
