#pragma once
// How the core shows its messages: plain information boxes ("ShowMessage") and the error
// box in which the client shows script errors with their call stack.
//
// Both go through replaceable presenters, so that tests (and programs without a screen)
// are never stopped by a modal window. On the offscreen platform the default presenters
// write to the Qt log instead of opening a window nobody can close.
#include <QString>

#include <functional>

namespace qav {

// An information box with the program's name as its title.
void ShowMessage(const QString& text);

using MessagePresenter = std::function<void(const QString& text)>;
// Replaces the presenter of ShowMessage; an empty one restores the default. Answers the
// previous presenter.
MessagePresenter setMessagePresenter(MessagePresenter presenter);

} // namespace qav
