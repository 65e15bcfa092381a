// What the application is doing right now, as the state's slots say it: the
// questions every start and every end asks before it acts.
#pragma once

namespace app {

class Application;

// A dictation records, a job or a file transcription drafts, or a note records.
bool occupe(Application& app);

// A dictation records right now (its session is held); a voice note does.
bool dictee_enregistre(Application& app);
bool note_enregistre(Application& app);

}  // namespace app
