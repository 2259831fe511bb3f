// Waits in the page's tests are for conditions, not speed: CI runs them on a
// loaded machine, where a lazy chunk can take seconds to load.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 10000 });
