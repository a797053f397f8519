#pragma once

class ContentView;
class NoteExporter;
class OrvaneApp;
class RecorderHolder;
class SpeakerColorPalette;
struct AgentServices;
struct EngineServices;
struct ShellServices;

/// What the main window's content shows and reaches beyond the services; all outlive the application's windows.
struct MainWindowParts
{
    OrvaneApp& application; // its undo group and settings window
    RecorderHolder& recorder;
    NoteExporter& noteExporter;
    const SpeakerColorPalette& speakerColors;
};

/// The main window's content: the sidebar, the editor, the meeting screens, search, the chat card, onboarding and
/// the recording's views, each made by its factory when the window first shows it.
ContentView* makeMainWindowContent(
    EngineServices& engine, AgentServices& agent, ShellServices& shell, const MainWindowParts& parts);
