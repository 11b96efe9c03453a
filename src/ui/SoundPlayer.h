// A decoded sound played from memory: its 16-bit PCM in a buffer that Qt Multimedia's audio sink reads.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>

#include "preview/Sound.h"

class QAudioSink;

namespace qm {

class SoundPlayer final : public QObject {
public:
    enum class State {
        Empty,     // no sound
        Stopped,   // a sound, not playing
        Playing,   //
        NoDevice,  // the system has no audio output
        Failed,    // the output refused the sound
    };
    explicit SoundPlayer(QObject* parent = nullptr);
    ~SoundPlayer() override;

    /// The sound to play next; stops the one playing.
    void SetSound(const preview::Sound& sound);
    void Clear();
    /// Starts from the beginning; false, with the state saying why, when it cannot.
    bool Play();
    void Stop();
    State CurrentState() const { return state_; }
    /// Called on the GUI thread whenever the state changes.
    void OnStateChanged(std::function<void()> callback) { changed_ = std::move(callback); }

private:
    void SetState(State state);

    QByteArray pcm_;
    QBuffer buffer_;
    std::int32_t rate_ = 0;
    std::int32_t channels_ = 0;
    std::unique_ptr<QAudioSink> sink_;
    State state_ = State::Empty;
    std::function<void()> changed_;
};

}  // namespace qm
