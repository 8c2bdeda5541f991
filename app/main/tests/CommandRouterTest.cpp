#include "app/main/CommandRouter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A target whose handlers record what ran.
class Target : public CCommandTarget {
 public:
  explicit Target(const char* name, std::vector<std::string>* ran) : CCommandTarget(name), ran_(ran) {}
  void Command(int id) {
    OnCommand(id, [this, id] { ran_->push_back(GetTargetName() + ":" + std::to_string(id)); });
  }
  void Update(int id, std::function<void(CCmdUI&)> handler) { OnUpdateCommandUI(id, std::move(handler)); }

 private:
  std::vector<std::string>* ran_;
};

struct Fixture {
  std::vector<std::string> ran;
  Target tree{"tree", &ran};
  Target list{"list", &ran};
  Target frame{"frame", &ran};
  Target app{"app", &ran};
  CCommandRouter router{&frame, &app};
  Fixture() { router.SetSiteTree(&tree); }
};

TEST(CommandRouterTest, RouteRunsTreeThenActivePaneThenFrameThenApp) {
  Fixture f;
  f.tree.Command(1);
  f.list.Command(1);
  f.list.Command(2);
  f.frame.Command(2);
  f.frame.Command(3);
  f.app.Command(3);
  f.app.Command(4);
  f.router.SetActivePane(&f.list);
  for (int id : {1, 2, 3, 4}) EXPECT_NE(f.router.Execute(id), nullptr) << id;
  EXPECT_EQ(f.ran, (std::vector<std::string>{"tree:1", "list:2", "frame:3", "app:4"}));

  // With the tree active (or no pane active) the list is not on the route.
  for (CCommandTarget* active : {static_cast<CCommandTarget*>(&f.tree), static_cast<CCommandTarget*>(nullptr)}) {
    f.router.SetActivePane(active);
    EXPECT_EQ(f.router.GetRoute(), (std::vector<CCommandTarget*>{&f.tree, &f.frame, &f.app}));
    EXPECT_EQ(f.router.QueryState(2).handler, &f.frame);
  }
}

TEST(CommandRouterTest, CommandWithoutHandlerIsDisabledAndDoesNothing) {
  Fixture f;
  f.list.Command(5);
  f.router.SetActivePane(&f.tree);
  const CCommandRouter::State state = f.router.QueryState(5);
  EXPECT_FALSE(state.enabled);
  EXPECT_EQ(state.handler, nullptr);
  EXPECT_EQ(f.router.Execute(5), nullptr);
  EXPECT_TRUE(f.ran.empty());
}

TEST(CommandRouterTest, FirstUpdateHandlerDecidesAndAnEmptyOneLeavesItToTheHandlers) {
  Fixture f;
  // An update handler that disables wins over a later command handler, and the command does not run.
  f.tree.Update(6, [](CCmdUI& ui) { ui.Enable(false); });
  f.frame.Update(6, [](CCmdUI& ui) { ui.Enable(true); });
  f.frame.Command(6);
  EXPECT_FALSE(f.router.QueryState(6).enabled);
  EXPECT_EQ(f.router.Execute(6), nullptr);

  // An empty update handler: enabled only while some target on the route has the command.
  f.list.Update(7, nullptr);
  f.list.Command(7);
  f.router.SetActivePane(&f.list);
  EXPECT_TRUE(f.router.QueryState(7).enabled);
  f.router.SetActivePane(&f.tree);
  EXPECT_FALSE(f.router.QueryState(7).enabled);

  // The check state comes from the update handler that ran.
  f.frame.Update(8, [](CCmdUI& ui) { ui.SetCheck(1); });
  f.frame.Command(8);
  const CCommandRouter::State checked = f.router.QueryState(8);
  EXPECT_TRUE(checked.enabled);
  EXPECT_EQ(checked.check, 1);
  EXPECT_FALSE(f.router.QueryState(6).check.has_value());
}

}  // namespace
