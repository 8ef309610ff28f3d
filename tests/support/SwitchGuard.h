// Sets one of the process's switches for the guard's lifetime and puts the
// old value back at its end, however the scope ends (a failed ASSERT, an
// exception): a test that stops half way leaves its setting to no test after
// it. The switches are the solvers' policies (a whole policy or one field of
// it) and the settings of the process's one instance of a system:
//   SwitchGuard fresh(dasslJacobianPolicy().keepStateJacobian, false);
//   SwitchGuard rule(dasslJacobianPolicy(), DasslJacobianPolicy{});
//   SwitchGuard<bool> colours(true, [&](bool on) { system.use_coloured_jacobians(on); }, false);
// A guard set inside another's scope ends first and puts back what the outer
// one set.
#pragma once

#include <functional>
#include <utility>

template <typename Value>
class SwitchGuard {
public:
    // A switch that is a variable: `target` takes `value` now, its own value
    // again at the end.
    template <typename Given>
    SwitchGuard(Value& target, Given&& value)
        : saved_(target), put_([&target](const Value& v) { target = v; }) {
        target = std::forward<Given>(value);
    }
    // A switch behind a setter: `current` is its value now; `set` puts
    // `value` now and `current` at the end.
    SwitchGuard(Value current, std::function<void(const Value&)> set, const Value& value)
        : saved_(std::move(current)), put_(std::move(set)) {
        put_(value);
    }
    ~SwitchGuard() { put_(saved_); }
    SwitchGuard(const SwitchGuard&) = delete;
    SwitchGuard& operator=(const SwitchGuard&) = delete;

    // The value the switch had before the guard.
    const Value& saved() const { return saved_; }

private:
    Value saved_;
    std::function<void(const Value&)> put_;
};
