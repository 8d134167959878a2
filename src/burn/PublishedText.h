#pragma once

#include <atomic>
#include <memory>

#include "base/String.h"

// A text that one thread replaces while others read it without a lock. Each
// value is built completely and then published as an immutable String by
// swapping one pointer, so a reader holds either the old or the new text,
// never a half-written one, and keeps its copy alive while it uses it.
class PublishedText {
public:
    PublishedText() : value(std::make_shared<const String>()) {}
    explicit PublishedText(const char* initial) : value(std::make_shared<const String>(initial)) {}
    PublishedText(const PublishedText&) = delete;
    PublishedText& operator=(const PublishedText&) = delete;

    void set(const String& text) { value.store(std::make_shared<const String>(text)); }
    // The current text (a copy of the published value).
    String get() const { return *value.load(); }
    // Takes the text and leaves the empty text in its place, in one step:
    // of two threads taking at once, only one receives a given text.
    String take() { return *value.exchange(std::make_shared<const String>()); }

private:
    std::atomic<std::shared_ptr<const String>> value;
};
