/* A library that a test plug-in needs and that is kept where the loader never looks. */
int goneDependencyValue(void);
int goneDependencyValue(void) {
  return 1;
}
