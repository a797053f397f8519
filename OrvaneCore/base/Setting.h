#pragma once

#include <QString>

class QSettings;

// One stored setting: the key users' settings files hold it under, its type, and the value it has while the key
// is absent. Numbers read as a settings file spells them (the text "0.8" reads as 0.8, text that is no number as
// 0); a text setting holding anything but a text reads as its fallback.
//
// Thread rule: a Setting is a constant; read() and write() are as safe as the QSettings they are given.
template <typename T> struct Setting
{
    const char* key;
    T fallback;

    /// The key as QSettings takes it.
    QString name() const { return QString::fromLatin1(key); }
    /// The stored value, or the fallback when the key is absent.
    T read(const QSettings& settings) const;
    void write(QSettings& settings, const T& value) const;
};

extern template struct Setting<QString>;
extern template struct Setting<double>;
