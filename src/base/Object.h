#pragma once

class String;

// Root of the small family of value objects the configuration table holds
// (Boolean, Integer, String). Type tests throughout the server go through
// instanceOf with the class name, so the answers here are part of the contract.
class Object {
public:
    virtual ~Object() = default;
    // True for the object's own class name and for "Object" (exact match).
    virtual bool instanceOf(const char* className) const;
    virtual String toString() const = 0;
};
