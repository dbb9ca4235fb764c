#pragma once

// Runs a coroutine to its end in a nested event loop and hands back its result
// or rethrows its exception. (QCoro::waitFor of QCoro 0.8 never returns when the
// awaited task throws.)

#include <QCoroTask>
#include <exception>
#include <type_traits>
#include <utility>

namespace kelvora::app::test {

template <typename T>
T awaitTask(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    auto wrapper = [&]() -> QCoro::Task<std::conditional_t<std::is_void_v<T>, int, T>> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                co_return 0;
            } else {
                co_return co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        co_return {};
    };
    auto result = QCoro::waitFor(wrapper());
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return result;
}

}  // namespace kelvora::app::test
