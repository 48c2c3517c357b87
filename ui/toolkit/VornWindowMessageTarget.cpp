/*
 * Forwards messages from any thread to a QObject as Qt events. Post and Detach take the same
 * mutex, so once Detach returns, no further event is posted to the receiver.
 */
#include "ui/toolkit/VornWindowMessageTarget.h"

#include <QCoreApplication>

QEvent::Type VornMessageEvent::EventType() {
    // The static is initialised only once, even with several threads, so every message event
    // shares one registered type.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

VornMessageEvent::VornMessageEvent(uint32_t messageId, std::string text)
    : QEvent(EventType()), m_messageId(messageId), m_text(std::move(text)) {}

VornWindowMessageTarget::VornWindowMessageTarget(QObject* receiver) : m_receiver(receiver) {}

VornWindowMessageTarget::~VornWindowMessageTarget() {
    // The receiver is cleared under the lock, so a Post still running in another thread finishes
    // before the target goes away.
    Detach();
}

void VornWindowMessageTarget::Post(uint32_t messageId, std::string text) {
    std::lock_guard<std::mutex> guard(m_lock);
    // After Detach the message is dropped.
    if (m_receiver == nullptr) {
        return;
    }
    // Qt takes the event over; posting is safe from any thread.
    QCoreApplication::postEvent(m_receiver, new VornMessageEvent(messageId, std::move(text)));
}

void VornWindowMessageTarget::Detach() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_receiver = nullptr;
}
