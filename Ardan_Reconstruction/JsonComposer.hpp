#pragma once

// The layout of every JSON document the processes publish, in a buffer of a
// fixed size: "{" first, then every item on a line of its own (CR LF, ","
// unless first in its block, one TAB per open block), keys followed directly
// by ":", a closing bracket at the depth of its opening line.

#include "ProcessFrame.hpp"
#include "kelo_serialization.hpp"
#include "kelo_stream.hpp"

#include <utility>

namespace Ardan {

using Kelo::Literals::operator""_u8;

class JsonComposer {
public:
	using TEXT = Kelo::String<unsigned char, Kelo::ARGC<-2>>;

	// The text of file, in a buffer of size bytes (mFileWriterBufferSize,
	// ProcessFrame::text_writer): a document that outgrows it fails in the
	// writer, naming the file and the key.
	JsonComposer (const Kelo::String<char> &file, const __int64 &size)
		: JsonComposer (ProcessFrame::text_writer (file, size)) {}

	// A document kept in memory, of at most size bytes.
	explicit JsonComposer (const __int64 &size)
		: JsonComposer (Kelo::TextWriter<unsigned char> (Kelo::SharedRef<Kelo::Buffer<unsigned char, Kelo::ARGC<-1>>>::make (size, Kelo::UNWRITTEN {}))) {}

	// An opening bracket ends the current line; its block is one level deeper.
	void open (const unsigned char &bracket) {
		mWriter.write (bracket);
		mRepeater.lock ();
	}

	// The closing bracket on a line of its own.
	void close (const unsigned char &bracket) {
		mRepeater.unlock ();
		item ();
		mWriter.write (bracket);
	}

	// The closing bracket right after the last character.
	void close_inline (const unsigned char &bracket) {
		mRepeater.unlock ();
		mWriter.write (bracket);
	}

	// The start of the next item of the open block.
	void item () {
		mWriter.write (mRepeater);
	}

	void key (const Kelo::Plain<unsigned char> &name) {
		item ();
		Kelo::TextRepeater<unsigned char>::write_escaped_string (mWriter, TEXT (name));
		mWriter.write ((unsigned char) (':'));
	}

	void value (const TEXT &text) {
		Kelo::TextRepeater<unsigned char>::write_escaped_string (mWriter, text);
	}

	void value (const __int64 &number) {
		mWriter.write (number);
	}

	void value (const bool &flag) {
		mWriter.write (flag ? TEXT (Kelo::Plain<unsigned char> ("true"_u8)) : TEXT (Kelo::Plain<unsigned char> ("false"_u8)));
	}

	void value (const double &number) {
		Kelo::TextRepeater<unsigned char>::write_number (mWriter, number);
	}

	template <class T>
	void member (const Kelo::Plain<unsigned char> &name, const T &value_) {
		key (name);
		value (value_);
	}

	void member (const Kelo::Plain<unsigned char> &name, const Kelo::Plain<unsigned char> &text) {
		key (name);
		value (TEXT (text));
	}

	// Bytes as they stand, on the current line.
	void raw (const Kelo::Plain<unsigned char> &text) {
		mWriter.write (text);
	}

	void raw (const unsigned char &item) {
		mWriter.write (item);
	}

	// The text written so far.
	Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> text () const {
		return mWriter.raw ();
	}

private:
	explicit JsonComposer (Kelo::TextWriter<unsigned char> &&writer)
		: mWriter (std::move (writer)), mRepeater (TEXT (Kelo::Plain<unsigned char> ("\t"_u8)), TEXT (Kelo::Plain<unsigned char> (","_u8))) {}

	Kelo::TextWriter<unsigned char> mWriter;
	Kelo::TextRepeater<unsigned char> mRepeater;
};

} // namespace Ardan
