/*
 * Plays 16-bit samples through an audio sink that pulls them from buffer_, which in turn reads
 * pcm_ in place. The sink therefore has to be stopped before pcm_ changes, which is why SetSound
 * goes through Clear and Clear through Stop. Each Play makes a new sink, and state changes pass
 * through SetState, which tells the callback.
 */
#include "ui/SoundPlayer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

namespace qm {

SoundPlayer::SoundPlayer(QObject* parent) : QObject(parent) {}

SoundPlayer::~SoundPlayer() {
    if (sink_) sink_->stop();
}

void SoundPlayer::SetSound(const preview::Sound& sound) {
    Clear();
    // This constructor copies the samples, so the caller's sound may go away afterwards.
    pcm_ = QByteArray(reinterpret_cast<const char*>(sound.samples.data()),
                      static_cast<qsizetype>(sound.samples.size() * sizeof(std::int16_t)));
    rate_ = sound.rate;
    channels_ = sound.channels;
    SetState(pcm_.isEmpty() ? State::Empty : State::Stopped);
}

void SoundPlayer::Clear() {
    Stop();
    sink_.reset();
    buffer_.close();
    pcm_.clear();
    rate_ = channels_ = 0;
    SetState(State::Empty);
}

bool SoundPlayer::Play() {
    Stop();
    if (pcm_.isEmpty()) return false;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        SetState(State::NoDevice);
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(rate_);
    format.setChannelCount(channels_);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        SetState(State::Failed);
        return false;
    }
    sink_ = std::make_unique<QAudioSink>(device, format);
    // state_ becomes Playing only after a successful start, so changes reported during start() are
    // ignored here.
    connect(sink_.get(), &QAudioSink::stateChanged, this, [this](QAudio::State now) {
        // Idle: the whole buffer was played.
        if (state_ == State::Playing && (now == QAudio::IdleState || now == QAudio::StoppedState)) Stop();
    });
    // QBuffer takes new data only while closed, and opening it again puts the reading position
    // back to 0.
    buffer_.close();
    buffer_.setBuffer(&pcm_);
    buffer_.open(QIODevice::ReadOnly);
    sink_->start(&buffer_);
    // start() returns nothing, so a refusal shows only in the sink's error or state.
    if (sink_->error() != QAudio::NoError || sink_->state() == QAudio::StoppedState) {
        sink_.reset();
        SetState(State::Failed);
        return false;
    }
    SetState(State::Playing);
    return true;
}

void SoundPlayer::Stop() {
    if (sink_) {
        QAudioSink* sink = sink_.get();
        // Cut off first, so that the state change caused by stop() does not call Stop again.
        sink->disconnect(this);
        sink->stop();
        // Deleted later: Stop may run inside the sink's own signal.
        sink_.release()->deleteLater();
    }
    // NoDevice, Failed and Empty are kept, so the reason for a failed Play survives a later Stop.
    if (state_ == State::Playing) SetState(State::Stopped);
}

void SoundPlayer::SetState(State state) {
    if (state == state_) return;
    // Set before the callback, which can then read the new state.
    state_ = state;
    if (changed_) changed_();
}

}  // namespace qm
