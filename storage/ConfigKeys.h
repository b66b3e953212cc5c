#pragma once

// Every section and key of the configuration file, with the default that its
// readers pass. The players' binding keys stand in the action table of
// settings/InputNames.h, beside the names they take.

namespace Config {

struct IntKey {
    const char* section;
    const char* key;
    int fallback;
};

struct TextKey {
    const char* section;
    const char* key;
    const char* fallback;
};

inline constexpr TextKey Profile{"General", "Profile", "TORVA"};

inline constexpr IntKey Width{"Video", "Width", 640};
inline constexpr IntKey Height{"Video", "Height", 480};
inline constexpr IntKey Depth{"Video", "Depth", 16};
inline constexpr IntKey Effects{"Video", "Effects", 0};
inline constexpr IntKey DamageCars{"Video", "DamageCars", 0};

inline constexpr IntKey SoundVolume{"Audio", "SoundVolume", 500};
inline constexpr IntKey MusicVolume{"Audio", "MusicVolume", 800};
inline constexpr IntKey SpeechVolume{"Audio", "SpeechVolume", 800};

inline constexpr const char* PlayerSections[2] = {"Player1", "Player2"};
inline constexpr const char* InputTypeKey = "InputType";

} // namespace Config
