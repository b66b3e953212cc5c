#pragma once

// The game folder the benchmarks run in: a configuration file as a player's
// install has it after some use (every section, Windows line endings,
// comments the launcher keeps), and the profile template's bytes.

namespace BenchData {

inline constexpr const char* IniText =
    "; TORVA configuration: written by the launcher, read by the game at start.\r\n"
    "; Keys not listed here take the game's defaults.\r\n"
    "\r\n"
    "[Audio]\r\n"
    "; Volumes run from 0 (silent) to 1000.\r\n"
    "SoundVolume=650\r\n"
    "MusicVolume=420\r\n"
    "SpeechVolume=800\r\n"
    "\r\n"
    "[Video]\r\n"
    "; Width, Height and Depth must name a mode the game offers.\r\n"
    "Width=1024\r\n"
    "Height=768\r\n"
    "Depth=32\r\n"
    "Effects=1\r\n"
    "DamageCars=1\r\n"
    "\r\n"
    "[Player1]\r\n"
    "; Key names are DirectInput identifiers without their DIK_ prefix.\r\n"
    "InputType=Keyboard\r\n"
    "Accelerate=UP\r\n"
    "Brake=DOWN\r\n"
    "Left=LEFT\r\n"
    "Right=RIGHT\r\n"
    "Offensive=RCONTROL\r\n"
    "Defensive=RSHIFT\r\n"
    "Gadget=RALT\r\n"
    "\r\n"
    "[Player2]\r\n"
    "; A joystick player uses button names BUTTON01 to BUTTON32.\r\n"
    "InputType=Joystick\r\n"
    "Accelerate=BUTTON02\r\n"
    "Brake=F\r\n"
    "Left=D\r\n"
    "Right=G\r\n"
    "Offensive=BUTTON01\r\n"
    "Defensive=BUTTON03\r\n"
    "Gadget=BUTTON04\r\n"
    "\r\n"
    "[General]\r\n"
    "; The profile PLAY starts with; its file is data/profiles/<name>.st.\r\n"
    "Profile=Marta\r\n"
    "; Last session, kept for the game's own menus.\r\n"
    "LastTrack=Canyon Run\r\n"
    "LastCar=Interceptor\r\n"
    "Laps=5\r\n"
    "Difficulty=2\r\n"
    "Opponents=7\r\n"
    "Language=English\r\n"
    "ShowIntro=0\r\n"
    "\r\n";

inline constexpr const char* TemplateProfile = "TORVA profile template v1\n";

// A few players' profiles, the default one among them so that no run has
// to create it.
inline constexpr const char* FewProfiles[] = {"TORVA", "Marta", "Jonas", "Kid", "Guest", "Lea"};

} // namespace BenchData
