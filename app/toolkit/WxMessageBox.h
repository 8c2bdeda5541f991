#pragma once

#include "platform/text/CString.h"

// The program's message boxes, shown with wxMessageBox so that a wxModalDialogHook can answer them.
// The caption is the product name; with no parent the box belongs to the active top window. Paths in
// the text show as DisplayPathsIn shows them.

// Puts ShowMessageBox behind AfxMessageBox (the engine's message-box hook).
void InstallWxMessageBox();

// An OK-only box with the warning icon. Called off the UI thread, the box is queued to the event loop
// and this returns at once.
void ShowMessageBox(const CString& text);

// The button of a question that Enter presses.
enum class DefaultButton { Yes, No };

// A Yes/No question with the question icon; true when the answer is Yes. UI thread only.
bool AskYesNo(const CString& text, DefaultButton enter = DefaultButton::Yes);
