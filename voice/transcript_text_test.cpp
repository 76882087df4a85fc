/*
 * Checks the text functions of the dictation code, plus the downmixing and resampling of audio
 * samples. The tests call plain functions with fixed input, so they need no model, audio device or
 * shared fixture, and can run in any order. Many expectations sit exactly on a limit, such as a
 * byte budget, a cut-off time or a character boundary, so changing a constant or a comparison in
 * the code means working these numbers out again.
 */
#include "voice/transcript_text.h"

#include <gtest/gtest.h>

#include "voice/audio_convert.h"

namespace voice {
namespace {

TEST(AudioConvert, DownmixAveragesFramesIncludingAShortLastOne) {
  std::vector<float> stereo = {0.2f, 0.4f, 0.6f};
  auto mono = downmix_to_mono(stereo, 2);
  // The last frame has only one sample, 0.6, yet is still divided by two channels: 0.6 / 2 = 0.3.
  ASSERT_EQ(mono.size(), 2u);
  EXPECT_FLOAT_EQ(mono[0], 0.3f);
  EXPECT_FLOAT_EQ(mono[1], 0.3f);
  EXPECT_EQ(downmix_to_mono(stereo, 1), stereo);
  // A channel count of zero is treated like mono: the samples come back unchanged.
  EXPECT_EQ(downmix_to_mono(stereo, 0), stereo);
}

TEST(AudioConvert, ResampleLengthsAndCopies) {
  struct Case {
    std::size_t input;
    std::uint32_t rate;
    std::size_t output;
  };
  // Lengths follow input * 16000 / rate. One sample at 48 kHz is a third of an output sample and
  // yields nothing.
  for (const Case& c : {Case{48000, 48000, 16000}, Case{1, 48000, 0}, Case{16000, 16000, 16000},
                        Case{44100, 44100, 16000}, Case{0, 48000, 0}}) {
    std::vector<float> input(c.input, 0.5f);
    EXPECT_EQ(resample_linear(input, c.rate, 16000).size(), c.output) << c.input << " at " << c.rate;
  }
  std::vector<float> ramp = {0.0f, 1.0f, 2.0f, 3.0f};
  auto up = resample_linear(ramp, 8000, 16000);  // step 0.5: interpolated halves, last value held
  EXPECT_EQ(up, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.0f}));
}

TEST(Glossary, UserTermsComeFirstAndDuplicatesDifferingInCaseAreDropped) {
  auto prompt = build_glossary_prompt("Kubernetes, kubernetes\nHelm");
  ASSERT_TRUE(prompt.has_value());
  EXPECT_TRUE(prompt->starts_with("Glossary: Kubernetes, Helm, Quorvane, Claude Code,")) << *prompt;
  EXPECT_TRUE(prompt->ends_with(", webhook.")) << *prompt;

  // The user's spelling wins over the built-in "Quorvane" because it is tried first and the later
  // one counts as its duplicate.
  auto own_form = build_glossary_prompt("quorvane");
  EXPECT_TRUE(own_form->starts_with("Glossary: quorvane, Claude Code,")) << *own_form;

  auto builtin = build_glossary_prompt("");
  // No built-in term contains a comma, so n terms give n - 1 commas. This also proves that the
  // whole built-in list fits the budget.
  std::size_t commas = std::count(builtin->begin(), builtin->end(), ',');
  EXPECT_EQ(commas, builtin_glossary().size() - 1);
}

TEST(Glossary, TheBudgetCountsTermsPlusTwoAndStopsAtTheFirstOverflow) {
  // 699 + 2 = 701 is over the budget of 700, while 698 + 2 lands exactly on it and is accepted.
  EXPECT_EQ(build_glossary_prompt(std::string(699, 'k')), std::nullopt);
  EXPECT_EQ(build_glossary_prompt(std::string(698, 'k')), "Glossary: " + std::string(698, 'k') + ".");
  // 600 + 2 leaves 98 bytes: "Quorvane" and later short terms never get in after the first overflow.
  auto prompt = build_glossary_prompt(std::string(600, 'k') + "\n" + std::string(97, 'x') + "\nab");
  // The second term brings the sum to 602 + 99 = 701. "ab" would have fitted but comes after the
  // overflow.
  EXPECT_EQ(prompt, "Glossary: " + std::string(600, 'k') + ".");
}

TEST(StreamPrompt, CombinesGlossaryAndTheTailOfWhatWasSaid) {
  // Whitespace alone counts as nothing said.
  EXPECT_EQ(stream_prompt(std::nullopt, "  "), std::nullopt);
  EXPECT_EQ(stream_prompt("Glossary: a.", ""), "Glossary: a.");
  EXPECT_EQ(stream_prompt(std::nullopt, "we said this  \n"), "we said this");
  EXPECT_EQ(stream_prompt("Glossary: a.", "we said"), "Glossary: a. we said");
  std::string long_text = std::string(300, 'x') + std::string(200, 'y');
  EXPECT_EQ(stream_prompt(std::nullopt, long_text), std::string(200, 'y'));
  // Byte 200 from the end is the second byte of "é": the tail starts after that character.
  std::string split = "abc" + std::string("é") + std::string(199, 'z') + "   ";
  // The three spaces are trimmed first, leaving 204 bytes. The tail would start at byte 4, the
  // second half of "é", and moves on to byte 5.
  EXPECT_EQ(stream_prompt(std::nullopt, split), std::string(199, 'z'));
}

TEST(Segments, AnnotationsAreDroppedAndTextIsJoinedWithoutSeparator) {
  struct Case {
    const char* text;
    bool annotation;
  };
  // The brackets must enclose the whole trimmed text, so a remark followed by words and an
  // unclosed bracket are both kept as speech.
  for (const Case& c : {Case{"[BLANK_AUDIO]", true}, Case{" (music)", true}, Case{"(see below) and more", false},
                        Case{"   ", false}, Case{" hello", false}, Case{"[x", false}}) {
    EXPECT_EQ(is_annotation(c.text), c.annotation) << c.text;
  }
  // The empty segment adds nothing, and only the outer spaces of the joined text are trimmed.
  std::vector<Seg> segments = {{" hello", 100}, {"", 150}, {" world ", 200}};
  EXPECT_EQ(concat_segments(segments), "hello world");
}

TEST(Fillers, AreDroppedWithTheirPunctuationAndAFirstWordIsCapitalised) {
  struct Case {
    const char* input;
    const char* output;
  };
  // "ummm" is not in the filler list, and runs of spaces shrink to one because the words are
  // joined again. When every word is a filler, the result is empty and there is nothing to
  // capitalise.
  for (const Case& c : {Case{"Um, so we ship it", "So we ship it"}, Case{"so um, we ship it", "so we ship it"},
                        Case{"Umm.", ""}, Case{"ummm uhm-hm", "ummm uhm-hm"}, Case{"Um, okay", "Okay"},
                        Case{"uh   straße  now", "Straße now"}, Case{"hmm ßig", "SSig"}, Case{"", ""},
                        Case{"ERM!? MHM", ""}}) {
    EXPECT_EQ(remove_fillers(c.input), c.output) << c.input;
  }
}

TEST(CommitSplit, SettlesTheSegmentsThatEndByTheCutOff) {
  struct Case {
    const char* name;
    std::vector<Seg> segments;
    double window;
    std::string commit;
    std::string tail;
    double end;
  };
  // A 5 s window cuts at 4.0 s, so ends of 390 and 400 centiseconds are settled but 401 is not.
  // Texts keep their leading spaces, since the split doesn't trim.
  const Case cases[] = {
      {"5 s window", {{" one", 180}, {" two", 390}, {" three", 460}}, 5.0, " one two", " three", 3.9},
      {"a segment exactly at the cut-off is settled", {{" a", 400}, {" b", 401}}, 5.0, " a", " b", 4.0},
      {"a late segment keeps all that follow in the tail", {{" a", 450}, {" b", 100}}, 5.0, "", " a b", 0},
      {"25 s window cuts at 24.5 s", {{" a", 2440}, {" b", 2460}}, 25.0, " a", " b", 24.4},
      {"no segments", {}, 5.0, "", "", 0},
      {"whitespace counts as text", {{" ", 100}}, 5.0, " ", "", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto split = split_at_cutoff(c.segments, commit_cutoff(c.window));
    EXPECT_EQ(split.commit_text, c.commit);
    EXPECT_EQ(split.tail_text, c.tail);
    EXPECT_DOUBLE_EQ(split.commit_end_secs, c.end);
  }
  EXPECT_DOUBLE_EQ(commit_cutoff(25.0), 24.5);
  // At exactly 20 s the full second still applies; the shorter margin starts above it.
  EXPECT_DOUBLE_EQ(commit_cutoff(20.0), 19.0);
}

TEST(Language, EnglishOnlyModelsAlwaysSayEnglish) {
  // The ".en" suffix overrides the stored language, here "fr"; for other models "auto" becomes
  // nullopt and anything else passes through.
  EXPECT_EQ(effective_language("small.en", "fr"), "en");
  EXPECT_EQ(effective_language("large-v3-turbo-q5_0", "auto"), std::nullopt);
  EXPECT_EQ(effective_language("large-v3-turbo-q5_0", "nl"), "nl");
}

TEST(Words, CountRunsOfNonWhitespace) {
  EXPECT_EQ(count_words("Okay"), 1u);
  EXPECT_EQ(count_words("  so   we\nship "), 3u);
  EXPECT_EQ(count_words(""), 0u);
}

}  // namespace
}  // namespace voice
