# Tests that time kivo's answer against a wall-clock bound run with nothing else beside them, so the
# bound measures kivo and not the other tests sharing the processors.
set_tests_properties(
  "PanelUnderLoad.ThePanelAnswersAClickWithinHalfASecondAfterABurstOfFortyThrowsWithFiveHundredWindowsOnScreen"
  PROPERTIES RUN_SERIAL TRUE)
