// The widget tests' entry point is tests/support/qt_test_main.cpp, which zaq_add_test links into
// every QT test; this file stays empty until the player's test list no longer names it.
