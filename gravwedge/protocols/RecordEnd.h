#pragma once

namespace gravlink::gravwedge {

// What ends one record on the line. The terminator never belongs to the record.
struct RecordEnd
{
    enum class Kind
    {
        Cr,        // each CR ends a record
        Lf,        // each LF ends a record
        CrLf,      // each LF ends a record; one CR right before it is dropped with it
        Character, // each `character` ends a record
        Silence,   // a record ends when the line was silent for `silenceMs`
    };

    Kind kind = Kind::CrLf;
    char character = '\0'; // Kind::Character only
    int silenceMs = 0;     // Kind::Silence only; the caller times the gap

    friend bool operator==(const RecordEnd &, const RecordEnd &) = default;
};

} // namespace gravlink::gravwedge
