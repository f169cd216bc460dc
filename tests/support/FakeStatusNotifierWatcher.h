// SPDX-License-Identifier: GPL-2.0-or-later
// A StatusNotifierWatcher played by the test, as a panel of a desktop would
// be one: it owns org.kde.StatusNotifierWatcher on a bus, says a host is
// registered, and keeps the items that register. It serves from a thread of
// its own, so the test may wait meanwhile in any way.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace larkspan::test {

class FakeStatusNotifierWatcher {
public:
    // Throws std::runtime_error when it cannot own the name within 20 s.
    // withHost false: a watcher whose host has not registered yet (as when
    // the desktop starts the watcher before its panel); RegisterHost then.
    explicit FakeStatusNotifierWatcher(const std::string& busAddress, bool withHost = true);
    ~FakeStatusNotifierWatcher();
    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
    FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

    // The items registered so far, as they named themselves (a bus name).
    std::vector<std::string> Items() const;
    // A host registers: IsStatusNotifierHostRegistered turns true and the
    // signal StatusNotifierHostRegistered goes out.
    void RegisterHost();

    struct State;

private:
    void Shutdown();

    std::shared_ptr<State> state_;
};

}  // namespace larkspan::test
