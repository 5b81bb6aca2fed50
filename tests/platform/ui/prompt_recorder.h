// Answers the message boxes and open-file dialogs of a test and records what they asked.
#pragma once

#include "platform/ui/prompts.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

class PromptRecorder {
public:
    PromptRecorder()
    {
        SetMessageBoxResponder([this](const MessageBoxRequest& request) {
            asked.push_back(request);
            if (whileAsking)
                whileAsking();
            if (answers.empty())
                return (request.type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
        SetOpenFileResponder([this](const OPENFILENAMEA& request, std::string& chosen) {
            fileTitles.push_back(request.lpstrTitle != nullptr ? request.lpstrTitle : "");
            fileFilters.emplace_back(request.lpstrFilter, FilterLength(request.lpstrFilter));
            fileInitial.push_back(request.lpstrFile != nullptr ? request.lpstrFile : "");
            fileFlags.push_back(request.Flags);
            fileDefaultExtensions.push_back(request.lpstrDefExt != nullptr ? request.lpstrDefExt : "");
            if (chosenFiles.empty())
                return false;
            chosen = chosenFiles.front();
            chosenFiles.pop_front();
            return true;
        });
    }
    ~PromptRecorder()
    {
        SetMessageBoxResponder(nullptr);
        SetOpenFileResponder(nullptr);
    }
    PromptRecorder(const PromptRecorder&) = delete;
    PromptRecorder& operator=(const PromptRecorder&) = delete;

    // The texts asked so far, in order.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& request : asked)
            texts.push_back(request.text);
        return texts;
    }

    // Runs while each message box is shown, before it is answered.
    std::function<void()> whileAsking;
    // Answers for the next message boxes (IDOK, IDCANCEL, IDYES, IDNO); without one: OK or Yes.
    std::deque<int> answers;
    std::vector<MessageBoxRequest> asked;
    // Paths the next open-file dialogs choose; without one the dialog is cancelled.
    std::deque<std::string> chosenFiles;
    std::vector<std::string> fileTitles;
    std::vector<std::string> fileFilters;  // with their NULs
    std::vector<std::string> fileInitial;
    std::vector<DWORD> fileFlags;
    std::vector<std::string> fileDefaultExtensions;

private:
    static size_t FilterLength(const char* filter)
    {
        if (filter == nullptr)
            return 0;
        size_t length = 0;
        while (filter[length] != '\0' || filter[length + 1] != '\0')
            ++length;
        return length + 2;
    }
};
