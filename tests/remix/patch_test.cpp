// Patch records: both JSON forms read through the shared record reader, and the written form.
#include "remix/patch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/record.hpp"

namespace {

using remix::Goal;
using remix::Patch;
using remix::Target;

const std::vector<std::string> kHeartRows = {"00000000", "01100110", "12211221", "12222221",
                                             "01222210", "00122100", "00011000", "00000000"};

struct ReadCase {
  std::string_view text;
  Patch want;
  std::string_view why;
};

TEST(PatchRead, AcceptsObjectAndArrayForms) {
  const ReadCase cases[] = {
      {"{}", Patch{}, "an empty object is the default Patch"},
      {"[]", Patch{}, "an empty array too"},
      {R"({"goal":"collect","art":2})", Patch{.art = 2, .goal = Goal::Collect}, "members by name"},
      {R"({"target":"entity","entity":7,"seconds":300,"rule":7,"voxel":true})",
       Patch{.target = Target::Entity, .entity = 7, .seconds = 300, .rule = 7, .voxel = true},
       "more members"},
      {R"({"entity":null,"motif":null,"points":null,"assist_hp":null,"seconds":null})", Patch{},
       "null means none for the optional members"},
      {R"({"goal":"score","points":65535,"reverse_frames":65535,"assist_hp":255})",
       Patch{.reverse_frames = 65535, .goal = Goal::Score, .points = 65535, .assist_hp = 255},
       "the types' own limits fit; the rules are Remix::create's"},
      {R"(["boss",null,3])", Patch{.target = Target::Boss, .art = 3}, "array form in declaration order"},
      {R"(["player",null,0,null,120,"avoid",null,10,60,2,false])",
       Patch{.reverse_frames = 120, .goal = Goal::Avoid, .assist_hp = 10, .seconds = 60, .rule = 2},
       "all eleven values"},
      {R"({"motif":["00000000","01100110","12211221","12222221","01222210","00122100","00011000","00000000"]})",
       Patch{.motif = kHeartRows}, "a motif of eight rows"},
      {R"({"motif":["0","1","2","3","4","5","6","x"]})",
       Patch{.motif = std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "x"}},
       "rows are checked by Remix::create, not the reader"},
      {"  {\"art\":1}\n\t ", Patch{.art = 1}, "white space around the value"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.why);
    const auto read = remix::read_patch(c.text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.want);
  }
}

struct RefuseCase {
  std::string_view text;
  std::string_view message;
  std::string_view why;
};

TEST(PatchRead, RefusesWithAMessageNamingTheMemberAndPosition) {
  const RefuseCase cases[] = {
      {R"({"art":1,"colour":2})", R"(unknown member "colour" at line 1, column 10)", "unknown member"},
      {R"({"art":1,"art":2})", R"(repeated member "art" at line 1, column 10)", "repeated member"},
      {R"({"art":"2"})", R"(member "art" must be an integer from 0 to 255 at line 1, column 8)",
       "wrong type"},
      {R"({"art":256})", R"(member "art" must be an integer from 0 to 255 at line 1, column 8)",
       "out of range"},
      {R"({"art":-1})", R"(member "art" must be an integer from 0 to 255 at line 1, column 8)", "negative"},
      {R"({"art":1.5})", R"(member "art" must be an integer from 0 to 255 at line 1, column 8)", "fraction"},
      {R"({"reverse_frames":65536})",
       R"(member "reverse_frames" must be an integer from 0 to 65535 at line 1, column 19)", "u16 overflow"},
      {R"({"assist_hp":256})",
       R"(member "assist_hp" must be null or an integer from 0 to 255 at line 1, column 14)",
       "u8 optional overflow"},
      {R"({"entity":-3})",
       R"(member "entity" must be null or an integer from 0 to 18446744073709551615 at line 1, column 11)",
       "negative id"},
      {R"({"voxel":1})", R"(member "voxel" must be a boolean at line 1, column 10)", "voxel is a boolean"},
      {R"({"target":"enemy"})",
       R"(member "target" must be one of "player", "objects", "enemies", "boss", "entity" at line 1, column 11)",
       "unknown target name"},
      {R"({"goal":"win"})",
       R"(member "goal" must be one of "off", "collect", "avoid", "score", "flawless", "victory" at line 1, column 9)",
       "unknown goal name"},
      {R"({"goal":null})",
       R"(member "goal" must be one of "off", "collect", "avoid", "score", "flawless", "victory" at line 1, column 9)",
       "goal is not optional"},
      {R"({"motif":["00000000","00000000","00000000","00000000","00000000","00000000","00000000"]})",
       R"(member "motif" must be null or an array of 8 strings at line 1, column 10)", "seven rows"},
      {R"({"motif":["0","0","0","0","0","0","0","0","0"]})",
       R"(member "motif" must be null or an array of 8 strings at line 1, column 10)", "nine rows"},
      {R"({"motif":[0,0,0,0,0,0,0,0]})",
       R"(member "motif" must be null or an array of 8 strings at line 1, column 10)", "rows are strings"},
      {R"(["player",null,0,null,0,"off",null,null,null,0,false,1])",
       "expected at most 11 elements at line 1, column 54", "twelve values"},
      {R"([1])",
       R"(member "target" must be one of "player", "objects", "enemies", "boss", "entity" at line 1, column 2)",
       "array values keep their member's type"},
      {"7", "expected an object or an array at line 1, column 1", "not a record"},
      {R"({"art":1} x)", "only white space may follow the value at line 1, column 11", "trailing text"},
  };
  for (const RefuseCase& c : cases) {
    SCOPED_TRACE(c.why);
    const auto read = remix::read_patch(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.message);
  }
}

TEST(PatchRead, NestedPatchIsNamedByItsMember) {
  const nlohmann::json request = {{"patch", {{"goal", "collect"}, {"art", 9000}}}};
  const auto read = remix::read_patch(base::Node(request.at("patch")), "patch");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), R"(member "art" must be an integer from 0 to 255)");
  const nlohmann::json too_long = nlohmann::json::array(
      {"player", nullptr, 0, nullptr, 0, "off", nullptr, nullptr, nullptr, 0, false, 3});
  const auto long_read = remix::read_patch(base::Node(too_long), "patch");
  ASSERT_FALSE(long_read);
  EXPECT_EQ(long_read.error(), R"(member "patch" must have at most 11 elements)");
}

TEST(PatchWrite, AllElevenKeysSortedAndReadBackAlike) {
  const Patch patches[] = {
      Patch{},
      Patch{.target = Target::Entity,
            .entity = 12,
            .art = 1,
            .motif = kHeartRows,
            .reverse_frames = 120,
            .goal = Goal::Score,
            .points = 100,
            .assist_hp = 3,
            .seconds = 45,
            .rule = 7,
            .voxel = true},
  };
  for (const Patch& p : patches) {
    const nlohmann::json written = remix::to_json(p);
    ASSERT_EQ(written.size(), remix::kPatchMembers);
    const std::string text = written.dump();
    const auto back = remix::read_patch(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, p) << text;
  }
  EXPECT_EQ(remix::to_json(Patch{}).dump(),
            R"({"art":0,"assist_hp":null,"entity":null,"goal":"off","motif":null,"points":null,)"
            R"("reverse_frames":0,"rule":0,"seconds":null,"target":"player","voxel":false})");
  EXPECT_EQ(remix::to_json(patches[1]).dump(),
            R"({"art":1,"assist_hp":3,"entity":12,"goal":"score","motif":["00000000","01100110","12211221",)"
            R"("12222221","01222210","00122100","00011000","00000000"],"points":100,"reverse_frames":120,)"
            R"("rule":7,"seconds":45,"target":"entity","voxel":true})");
}

TEST(PatchNames, TargetAndGoalNamesByValue) {
  EXPECT_EQ(remix::name(Target::Player), "player");
  EXPECT_EQ(remix::name(Target::Entity), "entity");
  EXPECT_EQ(remix::name(Goal::Off), "off");
  EXPECT_EQ(remix::name(Goal::Victory), "victory");
}

}  // namespace
