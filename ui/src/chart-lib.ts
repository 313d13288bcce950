// uPlot and its styles, loaded with the first chart only.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

export default uPlot;
