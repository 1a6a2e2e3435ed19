// Test helpers for the editor: a recording binding in place of the wrapper, a process
// end that unwinds to the test instead of ending it, and a responder that answers the
// modal windows the code under test opens.
#pragma once

#include "EditorSupport.h"
#include "ZEB_610_USB_ACCSES.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

// Thrown by the test's process-end hook: the code under test ended the process.
struct ProcessEnded {
    int exitCode;
};

[[noreturn]] inline void throwProcessEnded(int exitCode)
{
    throw ProcessEnded{exitCode};
}

// Stands in for the wrapper and records what reaches it.
struct Recorder {
    struct Call {
        std::string function;
        ZebHandle handle = 0;
        std::uint32_t address = 0;
        std::uint16_t value = 0;
    };
    static inline std::vector<Call> calls;
    static inline std::int32_t version = 0x0100;
    static inline std::int32_t count = 1;
    static inline ZebHandle openResult = 0x5A5A;
    static inline std::set<std::uint32_t> failingWrites;
    static inline std::uint16_t readValue = 0;

    static void reset()
    {
        calls.clear();
        version = 0x0100;
        count = 1;
        openResult = 0x5A5A;
        failingWrites.clear();
        readValue = 0;
    }

    static std::vector<Call> callsOf(const std::string& function)
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.function == function)
                out.push_back(c);
        return out;
    }

    static std::vector<std::string> functionsCalled()
    {
        std::vector<std::string> out;
        for (const Call& c : calls)
            out.push_back(c.function);
        return out;
    }

    static ZEB_610_USB_ACCSES::Binding binding()
    {
        ZEB_610_USB_ACCSES::Binding b;
        b.ZebGetVersion = []() -> std::int32_t {
            calls.push_back({"ZebGetVersion"});
            return version;
        };
        b.ZebCountDevice = []() -> std::int32_t {
            calls.push_back({"ZebCountDevice"});
            return count;
        };
        b.ZebOpenHandle = [](std::int32_t index) -> ZebHandle {
            calls.push_back({"ZebOpenHandle", 0, static_cast<std::uint32_t>(index)});
            return openResult;
        };
        b.ZebCloseHandle = [](ZebHandle handle) -> std::int32_t {
            calls.push_back({"ZebCloseHandle", handle});
            return 1;
        };
        b.ZebReadWord = [](ZebHandle handle, std::uint32_t address, std::uint16_t* value) -> std::int32_t {
            calls.push_back({"ZebReadWord", handle, address});
            *value = readValue;
            return 1;
        };
        b.ZebWriteWord = [](ZebHandle handle, std::uint32_t address, std::uint16_t value) -> std::int32_t {
            calls.push_back({"ZebWriteWord", handle, address, value});
            return failingWrites.count(address) != 0 ? 0 : 1;
        };
        return b;
    }

    static void install()
    {
        reset();
        ZEB_610_USB_ACCSES::InstallBinding(binding());
    }
};

// Answers modal windows as they come up, one step per showing, polling the
// application's modal window. A step gets the window and must hide it.
class ModalResponder : public QObject {
public:
    using Step = std::function<void(QWidget*)>;

    explicit ModalResponder(std::deque<Step> steps) : m_steps(std::move(steps))
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalResponder::poll);
        m_timer.start(10);
    }

    bool done() const { return m_steps.empty(); }
    int handled() const { return m_handled; }

private:
    void poll()
    {
        if (m_last != nullptr && !m_last->isVisible())
            m_last = nullptr;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || m_steps.empty() || modal == m_last)
            return;
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        ++m_handled;
        step(modal);
        // A step that failed may have left the window up: end the modal wait anyway.
        if (QTest::currentTestFailed() && modal->isVisible())
            modal->hide();
        // A window that a step hid may be shown again before the next poll.
        m_last = modal->isVisible() ? modal : nullptr;
    }

    std::deque<Step> m_steps;
    QTimer m_timer;
    QPointer<QWidget> m_last;
    int m_handled = 0;
};

// A step that records an OK-only message box and presses OK.
inline ModalResponder::Step answerMessageBox(QString* caption, QString* text)
{
    return [caption, text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY2(box != nullptr, "expected a message box");
        *caption = box->windowTitle();
        *text = box->text();
        QPushButton* ok = qobject_cast<QPushButton*>(box->button(QMessageBox::Ok));
        QVERIFY(ok != nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
    };
}

// A step that clicks the push button with the given object name.
inline ModalResponder::Step clickButton(const QString& name)
{
    return [name](QWidget* w) {
        auto* button = w->findChild<QPushButton*>(name);
        QVERIFY2(button != nullptr, qPrintable(name));
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    };
}
